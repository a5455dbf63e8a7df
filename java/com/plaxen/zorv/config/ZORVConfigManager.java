package com.plaxen.zorv.config;

import com.plaxen.zorv.NativeLibrary;

/** The configuration manager. Java cannot create one; the class only names it. */
public final class ZORVConfigManager {
  static {
    NativeLibrary.load();
  }

  private ZORVConfigManager() {}

  private static native long new0();

  private static native void free0(long manager);
}

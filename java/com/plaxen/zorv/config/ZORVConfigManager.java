package com.plaxen.zorv.config;

import com.plaxen.zorv.NativeLibrary;

/** The configuration manager's natives; Java cannot create one ({@code new0} returns 0). */
public final class ZORVConfigManager {
  static {
    NativeLibrary.load();
  }

  private ZORVConfigManager() {}

  /** Returns 0. */
  public static native long new0();

  public static native void free0(long manager);
}

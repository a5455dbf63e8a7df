package com.plaxen.zorv.protocol;

import com.plaxen.zorv.NativeLibrary;

/** The protocol manager. Java cannot create one; the class only names it. */
public final class ZORVProtocolManager {
  static {
    NativeLibrary.load();
  }

  private ZORVProtocolManager() {}

  private static native long new0();

  private static native void free0(long handle);
}

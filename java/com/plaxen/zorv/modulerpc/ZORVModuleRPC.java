package com.plaxen.zorv.modulerpc;

import com.plaxen.zorv.NativeLibrary;

/** A module remote call. Java cannot create one; the class only names it. */
public final class ZORVModuleRPC {
  static {
    NativeLibrary.load();
  }

  private ZORVModuleRPC() {}

  private static native long new0();

  private static native void free0(long handle);
}

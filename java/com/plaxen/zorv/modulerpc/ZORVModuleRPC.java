package com.plaxen.zorv.modulerpc;

import com.plaxen.zorv.NativeLibrary;

/** The module remote-call record's natives; Java cannot create one ({@code new0} returns 0). */
public final class ZORVModuleRPC {
  static {
    NativeLibrary.load();
  }

  private ZORVModuleRPC() {}

  /** Returns 0. */
  public static native long new0();

  /** Releases a module remote-call record; 0 is ignored. */
  public static native void free0(long handle);
}

package com.plaxen.zorv.protocol;

import com.plaxen.zorv.NativeLibrary;

/** The manager's natives; Java cannot create one ({@code new0} returns 0). */
public final class ZORVProtocolManager {
  static {
    NativeLibrary.load();
  }

  private ZORVProtocolManager() {}

  /** Returns 0. */
  public static native long new0();

  /** Does nothing, whatever it is given. */
  public static native void free0(long handle);
}

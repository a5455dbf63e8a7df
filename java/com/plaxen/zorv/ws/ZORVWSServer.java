package com.plaxen.zorv.ws;

import com.plaxen.zorv.NativeLibrary;

/** The WebSocket server's natives; Java cannot create one ({@code new0} returns 0). */
public final class ZORVWSServer {
  static {
    NativeLibrary.load();
  }

  private ZORVWSServer() {}

  /** Returns 0. */
  public static native long new0();

  /** Does nothing, whatever it is given. */
  public static native void free0(long handle);
}

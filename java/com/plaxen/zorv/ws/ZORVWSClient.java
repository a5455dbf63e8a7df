package com.plaxen.zorv.ws;

import com.plaxen.zorv.NativeLibrary;

/** The WebSocket client's natives; Java cannot create one ({@code new0} returns 0). */
public final class ZORVWSClient {
  static {
    NativeLibrary.load();
  }

  private ZORVWSClient() {}

  /** Returns 0. */
  public static native long new0();

  /** Does nothing, whatever it is given. */
  public static native void free0(long handle);
}

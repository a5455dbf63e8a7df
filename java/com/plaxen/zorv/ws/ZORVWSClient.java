package com.plaxen.zorv.ws;

import com.plaxen.zorv.NativeLibrary;

/** The WebSocket client. Java cannot create one; the class only names it. */
public final class ZORVWSClient {
  static {
    NativeLibrary.load();
  }

  private ZORVWSClient() {}

  private static native long new0();

  private static native void free0(long handle);
}

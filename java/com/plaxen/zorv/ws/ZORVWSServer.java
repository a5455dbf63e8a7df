package com.plaxen.zorv.ws;

import com.plaxen.zorv.NativeLibrary;

/** The WebSocket server. Java cannot create one; the class only names it. */
public final class ZORVWSServer {
  static {
    NativeLibrary.load();
  }

  private ZORVWSServer() {}

  private static native long new0();

  private static native void free0(long handle);
}

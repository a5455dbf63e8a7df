package com.plaxen.zorv.grpc;

import com.plaxen.zorv.NativeLibrary;

/** The server's natives; Java cannot create one ({@code new0} returns 0). */
public final class ZORVGrpcServer {
  static {
    NativeLibrary.load();
  }

  private ZORVGrpcServer() {}

  /** Returns 0. */
  public static native long new0();

  /** Does nothing, whatever it is given. */
  public static native void free0(long handle);
}

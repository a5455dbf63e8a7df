package com.plaxen.zorv.grpc;

import com.plaxen.zorv.NativeLibrary;

/** The client's natives; Java cannot create one ({@code new0} returns 0). */
public final class ZORVGrpcClient {
  static {
    NativeLibrary.load();
  }

  private ZORVGrpcClient() {}

  /** Returns 0. */
  public static native long new0();

  /** Does nothing, whatever it is given. */
  public static native void free0(long handle);
}

package com.plaxen.zorv.grpc;

import com.plaxen.zorv.NativeLibrary;

/** The gRPC client. Java cannot create one; the class only names it. */
public final class ZORVGrpcClient {
  static {
    NativeLibrary.load();
  }

  private ZORVGrpcClient() {}

  private static native long new0();

  private static native void free0(long handle);
}

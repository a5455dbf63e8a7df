package com.plaxen.zorv.grpc;

import com.plaxen.zorv.NativeLibrary;

/** The gRPC server. Java cannot create one; the class only names it. */
public final class ZORVGrpcServer {
  static {
    NativeLibrary.load();
  }

  private ZORVGrpcServer() {}

  private static native long new0();

  private static native void free0(long handle);
}

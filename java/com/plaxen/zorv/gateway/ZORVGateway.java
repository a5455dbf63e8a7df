package com.plaxen.zorv.gateway;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** A gateway built from the default configuration, with its router, rate limiter and circuit breaker. */
public final class ZORVGateway extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** A gateway on the default configuration. */
  public ZORVGateway() {
    super(new0(), ZORVGateway::free0);
  }

  private static native long new0();

  private static native void free0(long gateway);
}

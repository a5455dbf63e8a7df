package com.plaxen.zorv.gateway;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** A gateway built from the default configuration, with its router, rate limiter and circuit breaker. */
public final class ZORVGateway extends NativeObject {
  static {
    NativeLibrary.load();
  }

  public ZORVGateway() {
    super(new0(), ZORVGateway::free0);
  }

  /** A new gateway; never 0. */
  public static native long new0();

  /** Releases it; 0 is ignored. */
  public static native void free0(long gateway);
}

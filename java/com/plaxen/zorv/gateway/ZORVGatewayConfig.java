package com.plaxen.zorv.gateway;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/**
 * Gateway settings with their defaults: listening on 0.0.0.0:8080, 10000 connections, 30 s request
 * time-out, rate limiting, circuit breaking, load balancing, CORS and logging on, log level "info".
 */
public final class ZORVGatewayConfig extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** Settings with the defaults. */
  public ZORVGatewayConfig() {
    super(new0(), ZORVGatewayConfig::free0);
  }

  private static native long new0();

  private static native void free0(long config);
}

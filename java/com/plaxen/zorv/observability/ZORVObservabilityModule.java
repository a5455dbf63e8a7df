package com.plaxen.zorv.observability;

import com.plaxen.zorv.NativeLibrary;

/** The observability module. Java cannot create one; the class only names it. */
public final class ZORVObservabilityModule {
  static {
    NativeLibrary.load();
  }

  private ZORVObservabilityModule() {}

  private static native long new0(long config);

  private static native void free0(long module);
}

package com.plaxen.zorv.servicemesh;

import com.plaxen.zorv.NativeLibrary;

/** The service mesh's natives; Java cannot create one ({@code new0} checks its configuration and returns 0). */
public final class ZORVServiceMesh {
  static {
    NativeLibrary.load();
  }

  private ZORVServiceMesh() {}

  /** Returns 0; NullPointerException for a zero configuration handle. */
  public static native long new0(long config);

  /** Releases a service mesh; 0 is ignored. */
  public static native void free0(long mesh);
}

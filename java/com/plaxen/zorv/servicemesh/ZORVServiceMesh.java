package com.plaxen.zorv.servicemesh;

import com.plaxen.zorv.NativeLibrary;

/** The service mesh. Java cannot create one; the class only names it. */
public final class ZORVServiceMesh {
  static {
    NativeLibrary.load();
  }

  private ZORVServiceMesh() {}

  private static native long new0(long config);

  private static native void free0(long mesh);
}

package com.plaxen.zorv.auth;

import com.plaxen.zorv.NativeLibrary;

/** The authentication module. Java cannot create one; the class only names it. */
public final class ZORVAuthModule {
  static {
    NativeLibrary.load();
  }

  private ZORVAuthModule() {}

  private static native long new0(long config);

  private static native void free0(long module);
}

package com.plaxen.zorv.auth;

import com.plaxen.zorv.NativeLibrary;

/** The authentication module's natives; Java cannot create one ({@code new0} checks its configuration and returns 0). */
public final class ZORVAuthModule {
  static {
    NativeLibrary.load();
  }

  private ZORVAuthModule() {}

  /** Returns 0; NullPointerException for a zero configuration handle. */
  public static native long new0(long config);

  public static native void free0(long module);
}

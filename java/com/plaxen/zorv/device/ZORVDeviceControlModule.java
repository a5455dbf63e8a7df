package com.plaxen.zorv.device;

import com.plaxen.zorv.NativeLibrary;

/**
 * The device control module's natives; Java cannot create one ({@code new0} checks its configuration
 * handle and returns 0).
 */
public final class ZORVDeviceControlModule {
  static {
    NativeLibrary.load();
  }

  private ZORVDeviceControlModule() {}

  /** Returns 0; NullPointerException for a zero configuration handle. */
  public static native long new0(long config);

  public static native void free0(long module);
}

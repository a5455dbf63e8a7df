package com.plaxen.zorv.device;

import com.plaxen.zorv.NativeLibrary;

/** The device control module. Java cannot create one; the class only names it. */
public final class ZORVDeviceControlModule {
  static {
    NativeLibrary.load();
  }

  private ZORVDeviceControlModule() {}

  private static native long new0(long config);

  private static native void free0(long module);
}

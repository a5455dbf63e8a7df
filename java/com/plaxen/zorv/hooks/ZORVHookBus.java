package com.plaxen.zorv.hooks;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** A hook bus with no handlers. */
public final class ZORVHookBus extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** An empty hook bus. */
  public ZORVHookBus() {
    super(new0(), ZORVHookBus::free0);
  }

  private static native long new0();

  private static native void free0(long handle);
}

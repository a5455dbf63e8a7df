package com.plaxen.zorv.queue;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** Queue settings with the defaults: memory backend at "memory://localhost". */
public final class ZORVQueueConfig extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** Settings with the defaults. */
  public ZORVQueueConfig() {
    super(new0(), ZORVQueueConfig::free0);
  }

  private static native long new0();

  private static native void free0(long handle);
}

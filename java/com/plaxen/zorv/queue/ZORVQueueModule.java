package com.plaxen.zorv.queue;

import com.plaxen.zorv.NativeLibrary;

/** The message queue module. Java cannot create one; the class only names it. */
public final class ZORVQueueModule {
  static {
    NativeLibrary.load();
  }

  private ZORVQueueModule() {}

  private static native long new0(long config);

  private static native void free0(long module);
}

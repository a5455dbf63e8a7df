package com.plaxen.zorv.log;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** A logger on the default settings (file output under .zor/logs of the current directory); its flusher thread runs until close, which writes what is queued. */
public final class ZORVLogger extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** A logger on the default settings; its flusher thread starts. */
  public ZORVLogger() {
    super(new0(), ZORVLogger::free0);
  }

  private static native long new0();

  private static native void free0(long handle);
}

package com.plaxen.zorv.cache;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** Cache statistics at the moment they were taken. */
public final class ZORVCacheStats extends NativeObject {
  static {
    NativeLibrary.load();
  }

  ZORVCacheStats(long handle) {
    super(handle, ZORVCacheStats::free0);
  }

  public long getHits() {
    return getHits(handle());
  }

  public long getMisses() {
    return getMisses(handle());
  }

  public static native long getHits(long stats);

  public static native long getMisses(long stats);

  public static native void free0(long stats);
}

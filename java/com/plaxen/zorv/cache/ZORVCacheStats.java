package com.plaxen.zorv.cache;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** A cache's statistics at the moment {@link ZORVCacheModule#getStats()} took them. */
public final class ZORVCacheStats extends NativeObject {
  static {
    NativeLibrary.load();
  }

  ZORVCacheStats(long handle) {
    super(handle, ZORVCacheStats::free0);
  }

  /**
   * The reads that found an entry.
   *
   * @return the number of hits
   * @throws NullPointerException when this object is closed
   */
  public long getHits() {
    return getHits(handle());
  }

  /**
   * The reads that found no entry.
   *
   * @return the number of misses
   * @throws NullPointerException when this object is closed
   */
  public long getMisses() {
    return getMisses(handle());
  }

  private static native long getHits(long stats);

  private static native long getMisses(long stats);

  private static native void free0(long stats);
}

package com.plaxen.zorv.cache;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/**
 * A cache built from a copy of a configuration (later changes to the configuration do not reach
 * it). Values are text; an entry lives for the configuration's default time to live. A failing
 * cache operation raises {@link ZORVCacheError}.
 */
public final class ZORVCacheModule extends NativeObject {
  static {
    NativeLibrary.load();
  }

  public ZORVCacheModule(ZORVCacheConfig config) {
    super(new0(config.handle()), ZORVCacheModule::free0);
  }

  /** The stored text, or null when there is no live entry. */
  public String get(String key) {
    return get(handle(), key);
  }

  public void set(String key, String value) {
    set(handle(), key, value);
  }

  public void delete(String key) {
    delete(handle(), key);
  }

  public boolean exists(String key) {
    return exists(handle(), key);
  }

  /** A new snapshot of the cache's statistics; close it when done. */
  public ZORVCacheStats getStats() {
    return new ZORVCacheStats(getStats(handle()));
  }

  public static native long new0(long config);

  public static native void free0(long module);

  public static native String get(long module, String key);

  public static native void set(long module, String key, String value);

  public static native void delete(long module, String key);

  public static native boolean exists(long module, String key);

  public static native long getStats(long module);
}

package com.plaxen.zorv.cache;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/**
 * A cache on the backend its configuration names (memory by default), made from a copy of the
 * configuration: later changes to the configuration do not reach it. Keys and values are text; an
 * entry lives for the configuration's default time to live.
 */
public final class ZORVCacheModule extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /**
   * A cache with a copy of {@code config}.
   *
   * @param config the settings; it stays the caller's to close
   * @throws NullPointerException when {@code config} is closed
   */
  public ZORVCacheModule(ZORVCacheConfig config) {
    super(new0(config.settings()), ZORVCacheModule::free0);
  }

  /**
   * Reads an entry.
   *
   * @param key the entry's key
   * @return the stored text, or null when there is no live entry
   * @throws NullPointerException when {@code key} is null or this cache is closed
   * @throws ZORVCacheError when the backend fails
   */
  public String get(String key) {
    return get(handle(), key);
  }

  /**
   * Stores an entry, replacing any entry under the same key.
   *
   * @param key the entry's key
   * @param value the text to store
   * @throws NullPointerException when an argument is null or this cache is closed
   * @throws ZORVCacheError when the backend fails
   */
  public void set(String key, String value) {
    set(handle(), key, value);
  }

  /**
   * Removes an entry; a key without an entry is no error.
   *
   * @param key the entry's key
   * @throws NullPointerException when {@code key} is null or this cache is closed
   * @throws ZORVCacheError when the backend fails
   */
  public void delete(String key) {
    delete(handle(), key);
  }

  /**
   * Tells whether a live entry exists.
   *
   * @param key the entry's key
   * @return true when {@code key} has a live entry
   * @throws NullPointerException when {@code key} is null or this cache is closed
   * @throws ZORVCacheError when the backend fails
   */
  public boolean exists(String key) {
    return exists(handle(), key);
  }

  /**
   * Takes the cache's statistics.
   *
   * @return a new snapshot; close it when done
   * @throws NullPointerException when this cache is closed
   */
  public ZORVCacheStats getStats() {
    return new ZORVCacheStats(getStats(handle()));
  }

  private static native long new0(long config);

  private static native void free0(long module);

  private static native String get(long module, String key);

  private static native void set(long module, String key, String value);

  private static native void delete(long module, String key);

  private static native boolean exists(long module, String key);

  private static native long getStats(long module);
}

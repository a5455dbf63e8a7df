package com.plaxen.zorv.cache;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/**
 * Cache settings, made with the defaults: enabled, time to live 3600 s, memory backend, Redis
 * address "redis://127.0.0.1:6379". A {@link ZORVCacheModule} copies them when it is made.
 */
public final class ZORVCacheConfig extends NativeObject {
  /** Backend type for {@link #setBackendType}: the in-process memory cache. */
  public static final int MEMORY = 0;

  /** Backend type for {@link #setBackendType}: the Redis server at the configured address. */
  public static final int REDIS = 1;

  /** Backend type for {@link #setBackendType}: memory in front of Redis. */
  public static final int HYBRID = 2;

  static {
    NativeLibrary.load();
  }

  /** Settings with the defaults. */
  public ZORVCacheConfig() {
    super(new0(), ZORVCacheConfig::free0);
  }

  /**
   * Chooses the backend.
   *
   * @param type {@link #REDIS}, {@link #HYBRID}, or any other value for {@link #MEMORY}
   * @throws NullPointerException when this object is closed
   */
  public void setBackendType(int type) {
    setBackendType(handle(), type);
  }

  /**
   * Sets how long an entry lives.
   *
   * @param seconds the time to live, taken as an unsigned 64-bit number (-1 is the largest)
   * @throws NullPointerException when this object is closed
   */
  public void setDefaultTtlSecs(long seconds) {
    setDefaultTtlSecs(handle(), seconds);
  }

  /**
   * Turns the cache on or off.
   *
   * @param enabled whether the cache is enabled
   * @throws NullPointerException when this object is closed
   */
  public void setEnabled(boolean enabled) {
    setEnabled(handle(), enabled);
  }

  /**
   * Sets the Redis server's address.
   *
   * @param url the address, such as {@code "redis://127.0.0.1:6379/0"}
   * @throws NullPointerException when {@code url} is null or this object is closed
   */
  public void setRedisUrl(String url) {
    setRedisUrl(handle(), url);
  }

  // For ZORVCacheModule, which copies the settings; the handle stays owned here.
  long settings() {
    return handle();
  }

  private static native long new0();

  private static native void free0(long config);

  private static native void setBackendType(long config, int type);

  private static native void setDefaultTtlSecs(long config, long seconds);

  private static native void setEnabled(long config, boolean enabled);

  private static native void setRedisUrl(long config, String url);
}

package com.plaxen.zorv.cache;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/**
 * Cache settings, made with the defaults: enabled, time to live 3600 s, memory backend, Redis
 * address "redis://127.0.0.1:6379".
 */
public final class ZORVCacheConfig extends NativeObject {
  /** Backend type numbers for {@link #setBackendType}. */
  public static final int MEMORY = 0;

  public static final int REDIS = 1;
  public static final int HYBRID = 2;

  static {
    NativeLibrary.load();
  }

  public ZORVCacheConfig() {
    super(new0(), ZORVCacheConfig::free0);
  }

  /** 1 Redis, 2 memory in front of Redis, any other value memory. */
  public void setBackendType(int type) {
    setBackendType(handle(), type);
  }

  /** Seconds, taken as an unsigned 64-bit number. */
  public void setDefaultTtlSecs(long seconds) {
    setDefaultTtlSecs(handle(), seconds);
  }

  public void setEnabled(boolean enabled) {
    setEnabled(handle(), enabled);
  }

  public void setRedisUrl(String url) {
    setRedisUrl(handle(), url);
  }

  public static native long new0();

  public static native void free0(long config);

  public static native void setBackendType(long config, int type);

  public static native void setDefaultTtlSecs(long config, long seconds);

  public static native void setEnabled(long config, boolean enabled);

  public static native void setRedisUrl(long config, String url);
}

package com.plaxen.zorv;

/** A flat configuration map from dotted key to text value. A map made here stays empty. */
public final class ZORVConfig extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** An empty map. */
  public ZORVConfig() {
    super(new0(), ZORVConfig::free0);
  }

  /**
   * Looks a key up (exact, case-sensitive).
   *
   * @param key the dotted key, such as {@code "log.level"}
   * @return the value stored under {@code key}, or null
   * @throws NullPointerException when {@code key} is null or this map is closed
   */
  public String get(String key) {
    return get(handle(), key);
  }

  private static native long new0();

  private static native String get(long config, String key);

  private static native void free0(long config);
}

package com.plaxen.zorv;

/** A flat configuration map from dotted key to text value. A map made here stays empty. */
public final class ZORVConfig extends NativeObject {
  static {
    NativeLibrary.load();
  }

  public ZORVConfig() {
    super(new0(), ZORVConfig::free0);
  }

  /** The value stored under exactly {@code key}, or null. */
  public String get(String key) {
    return get(handle(), key);
  }

  public static native long new0();

  public static native String get(long config, String key);

  public static native void free0(long config);
}

package com.plaxen.zorv;

/**
 * Describes an application: configuration files, then {@link #build()}. Both {@link #withConfig}
 * and {@link #build} use this builder up; chain the calls.
 */
public final class ZORVAppBuilder extends NativeObject {
  static {
    NativeLibrary.load();
  }

  public ZORVAppBuilder() {
    super(new0(), ZORVAppBuilder::free0);
  }

  private ZORVAppBuilder(long handle) {
    super(handle, ZORVAppBuilder::free0);
  }

  /** A builder with {@code path} appended to the configuration paths; this one is used up. */
  public ZORVAppBuilder withConfig(String path) {
    return new ZORVAppBuilder(withConfig(giveUp(), path));
  }

  /** Builds the application; this builder is used up, also when the build fails (ZORVError). */
  public ZORVAppRuntime build() {
    return new ZORVAppRuntime(build(giveUp()));
  }

  public static native long new0();

  /** Consumes {@code builder}; returns the handle of the extended builder. */
  public static native long withConfig(long builder, String path);

  /** Consumes {@code builder}; returns the runtime's handle, or raises ZORVError and returns 0. */
  public static native long build(long builder);

  public static native void free0(long builder);
}

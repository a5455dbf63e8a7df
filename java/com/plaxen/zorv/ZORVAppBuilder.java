package com.plaxen.zorv;

/**
 * Describes an application: configuration files, then {@link #build()}. Both {@link #withConfig}
 * and {@link #build} use this builder up, so chain the calls:
 *
 * <pre>{@code
 * try (ZORVAppRuntime app = new ZORVAppBuilder().withConfig("app.yaml").build()) { ... }
 * }</pre>
 */
public final class ZORVAppBuilder extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** An empty builder: no modules, no configuration files. */
  public ZORVAppBuilder() {
    super(new0(), ZORVAppBuilder::free0);
  }

  private ZORVAppBuilder(long handle) {
    super(handle, ZORVAppBuilder::free0);
  }

  /**
   * Adds a configuration file. This builder is used up, also when the call fails.
   *
   * @param path the file to read when building
   * @return a builder with {@code path} appended to the configuration files
   * @throws NullPointerException when {@code path} is null or this builder is closed
   */
  public ZORVAppBuilder withConfig(String path) {
    return new ZORVAppBuilder(withConfig(giveUp(), path));
  }

  /**
   * Builds the application. This builder is used up, also when the build fails.
   *
   * @return the built application; close it when done
   * @throws ZORVError with the failure's text when the build fails
   * @throws NullPointerException when this builder is closed
   */
  public ZORVAppRuntime build() {
    return new ZORVAppRuntime(build(giveUp()));
  }

  private static native long new0();

  private static native long withConfig(long builder, String path);

  private static native long build(long builder);

  private static native void free0(long builder);
}

package com.plaxen.zorv;

/**
 * A built application, made by {@link ZORVAppBuilder#build()}. Java cannot run it: it holds what
 * building produced (logger, configuration, modules) until closed.
 */
public final class ZORVAppRuntime extends NativeObject {
  static {
    NativeLibrary.load();
  }

  ZORVAppRuntime(long handle) {
    super(handle, ZORVAppRuntime::free0);
  }

  /**
   * Tells whether the application runs.
   *
   * @return always false: an application built from Java never runs
   * @throws NullPointerException when this object is closed
   */
  public boolean isRunning() {
    return isRunning(handle());
  }

  /**
   * Does nothing; {@link #close()} releases the application.
   *
   * @throws NullPointerException when this object is closed
   */
  public void shutdown() {
    shutdown(handle());
  }

  private static native boolean isRunning(long runtime);

  private static native void shutdown(long runtime);

  private static native void free0(long runtime);
}

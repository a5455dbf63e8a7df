package com.plaxen.zorv;

/** A built application. Java cannot run it: it holds what building produced until closed. */
public final class ZORVAppRuntime extends NativeObject {
  static {
    NativeLibrary.load();
  }

  ZORVAppRuntime(long handle) {
    super(handle, ZORVAppRuntime::free0);
  }

  /** Always false: a runtime built from Java never runs. */
  public boolean isRunning() {
    return isRunning(handle());
  }

  /** Does nothing; {@link #close()} releases the runtime. */
  public void shutdown() {
    shutdown(handle());
  }

  public static native boolean isRunning(long runtime);

  public static native void shutdown(long runtime);

  public static native void free0(long runtime);
}

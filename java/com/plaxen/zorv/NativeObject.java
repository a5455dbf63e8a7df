package com.plaxen.zorv;

import java.util.function.LongConsumer;

/**
 * One library object behind a handle. The handle stays private: {@link #close()} releases the object
 * once (later calls do nothing), and a method that hands the object to a consuming native gives the
 * handle up first, so it can never be released twice.
 */
public abstract class NativeObject implements AutoCloseable {
  private long handle;
  private final LongConsumer free;

  /** Holds {@code handle}; {@code free} is the class's free0. */
  protected NativeObject(long handle, LongConsumer free) {
    this.handle = handle;
    this.free = free;
  }

  /** The raw handle for the static natives (0 once closed or consumed); still owned by this object. */
  public final long handle() {
    return handle;
  }

  /** Gives the handle up (to a native that consumes it); this object holds nothing afterwards. */
  protected final long giveUp() {
    long h = handle;
    handle = 0;
    return h;
  }

  /** True once the object was released or consumed. */
  public final boolean isClosed() {
    return handle == 0;
  }

  @Override
  public final void close() {
    long h = giveUp();
    if (h != 0) free.accept(h);
  }
}

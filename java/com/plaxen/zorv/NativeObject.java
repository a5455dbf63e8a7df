package com.plaxen.zorv;

import java.util.function.LongConsumer;

/**
 * The base of every ZORV object that owns a library object. The object is released by {@link
 * #close()} (once; later calls do nothing). A method that hands the object on to the library uses
 * this one up, which then holds nothing. Using a closed or used-up object raises {@link
 * NullPointerException}.
 */
public abstract class NativeObject implements AutoCloseable {
  // The address of the library object, 0 once released or used up. It never leaves the ZORV
  // classes, so no made-up number can reach the library.
  private long handle;
  private final LongConsumer free;

  /**
   * Takes ownership of a library object.
   *
   * @param handle what the library returned for the object; 0 makes a closed object
   * @param free releases the object, given {@code handle}
   */
  protected NativeObject(long handle, LongConsumer free) {
    this.handle = handle;
    this.free = free;
  }

  /**
   * The library object of this one, for the calls of the class itself; 0 once closed or used up.
   * It stays owned by this object.
   *
   * @return the handle, or 0
   */
  protected final long handle() {
    return handle;
  }

  /**
   * Gives the library object up to a call that uses it up; this object holds nothing afterwards.
   *
   * @return the handle, or 0 when it was closed already
   */
  protected final long giveUp() {
    long h = handle;
    handle = 0;
    return h;
  }

  /**
   * Tells whether the object was released or used up.
   *
   * @return true once {@link #close()} ran or a call used the object up
   */
  public final boolean isClosed() {
    return handle == 0;
  }

  /** Releases the library object; does nothing when it was released or used up already. */
  @Override
  public final void close() {
    long h = giveUp();
    if (h != 0) free.accept(h);
  }
}

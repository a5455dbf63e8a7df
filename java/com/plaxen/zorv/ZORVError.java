package com.plaxen.zorv;

/**
 * The exception ZORV natives raise for a failed operation (a build that fails), carrying the
 * error's message text. The static natives serve error handles.
 */
public class ZORVError extends RuntimeException {
  private static final long serialVersionUID = 1L;

  static {
    NativeLibrary.load();
  }

  public ZORVError(String message) {
    super(message);
  }

  /** The message text of the error behind {@code error}; NullPointerException for 0. */
  public static native String getMessage(long error);

  /** Releases an error handle; 0 is ignored. */
  public static native void free0(long error);
}

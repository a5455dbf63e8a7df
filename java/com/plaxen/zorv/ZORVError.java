package com.plaxen.zorv;

/**
 * The exception ZORV raises for a failed operation (a build that fails), carrying the failure's
 * text. The other ZORV exceptions extend it.
 */
public class ZORVError extends RuntimeException {
  private static final long serialVersionUID = 1L;

  static {
    NativeLibrary.load();
  }

  /**
   * An error with a message.
   *
   * @param message the failure's text
   */
  public ZORVError(String message) {
    super(message);
  }

  // The library's own error objects; Java never receives one.
  private static native String getMessage(long error);

  private static native void free0(long error);
}

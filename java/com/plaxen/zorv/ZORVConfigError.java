package com.plaxen.zorv;

/** A ZORV configuration failure. */
public class ZORVConfigError extends ZORVError {
  private static final long serialVersionUID = 1L;

  /**
   * A configuration error with a message.
   *
   * @param message the failure's text
   */
  public ZORVConfigError(String message) {
    super(message);
  }
}

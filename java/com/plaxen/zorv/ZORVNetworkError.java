package com.plaxen.zorv;

/** A ZORV network failure. */
public class ZORVNetworkError extends ZORVError {
  private static final long serialVersionUID = 1L;

  /**
   * A network error with a message.
   *
   * @param message the failure's text
   */
  public ZORVNetworkError(String message) {
    super(message);
  }
}

package com.plaxen.zorv.auth;

import com.plaxen.zorv.ZORVError;

/** A ZORV authentication failure. */
public class ZORVAuthError extends ZORVError {
  private static final long serialVersionUID = 1L;

  /**
   * A authentication error with a message.
   *
   * @param message the failure's text
   */
  public ZORVAuthError(String message) {
    super(message);
  }
}

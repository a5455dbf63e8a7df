package com.plaxen.zorv.validation;

import com.plaxen.zorv.ZORVError;

/** A ZORV validation failure. */
public class ZORVValidationError extends ZORVError {
  private static final long serialVersionUID = 1L;

  /**
   * A validation error with a message.
   *
   * @param message the failure's text
   */
  public ZORVValidationError(String message) {
    super(message);
  }
}

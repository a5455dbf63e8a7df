package com.plaxen.zorv.database;

import com.plaxen.zorv.ZORVError;

/** A ZORV database failure. */
public class ZORVDatabaseError extends ZORVError {
  private static final long serialVersionUID = 1L;

  /**
   * A database error with a message.
   *
   * @param message the failure's text
   */
  public ZORVDatabaseError(String message) {
    super(message);
  }
}

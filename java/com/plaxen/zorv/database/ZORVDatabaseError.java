package com.plaxen.zorv.database;

import com.plaxen.zorv.ZORVError;

/** A ZORV database failure. */
public class ZORVDatabaseError extends ZORVError {
  private static final long serialVersionUID = 1L;

  public ZORVDatabaseError(String message) {
    super(message);
  }
}

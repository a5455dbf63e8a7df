package com.plaxen.zorv;

/** A ZORV configuration failure. */
public class ZORVConfigError extends ZORVError {
  private static final long serialVersionUID = 1L;

  public ZORVConfigError(String message) {
    super(message);
  }
}

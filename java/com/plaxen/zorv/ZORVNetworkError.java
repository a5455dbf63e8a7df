package com.plaxen.zorv;

/** A ZORV network failure. */
public class ZORVNetworkError extends ZORVError {
  private static final long serialVersionUID = 1L;

  public ZORVNetworkError(String message) {
    super(message);
  }
}

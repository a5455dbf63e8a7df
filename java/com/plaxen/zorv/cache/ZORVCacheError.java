package com.plaxen.zorv.cache;

import com.plaxen.zorv.ZORVError;

/** A ZORV cache failure. */
public class ZORVCacheError extends ZORVError {
  private static final long serialVersionUID = 1L;

  /**
   * A cache error with a message.
   *
   * @param message the failure's text
   */
  public ZORVCacheError(String message) {
    super(message);
  }
}

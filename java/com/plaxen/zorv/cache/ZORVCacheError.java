package com.plaxen.zorv.cache;

import com.plaxen.zorv.ZORVError;

/** A ZORV cache failure. */
public class ZORVCacheError extends ZORVError {
  private static final long serialVersionUID = 1L;

  public ZORVCacheError(String message) {
    super(message);
  }
}

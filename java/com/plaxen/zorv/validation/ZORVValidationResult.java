package com.plaxen.zorv.validation;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** The outcome of one validation; only its validity can be read from Java. */
public final class ZORVValidationResult extends NativeObject {
  static {
    NativeLibrary.load();
  }

  ZORVValidationResult(long handle) {
    super(handle, ZORVValidationResult::free0);
  }

  /**
   * Tells whether the value passed every rule.
   *
   * @return true when no rule failed
   * @throws NullPointerException when this object is closed
   */
  public boolean isValid() {
    return isValid(handle());
  }

  private static native boolean isValid(long result);

  private static native void free0(long result);
}

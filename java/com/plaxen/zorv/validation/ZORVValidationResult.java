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

  public boolean isValid() {
    return isValid(handle());
  }

  public static native boolean isValid(long result);

  public static native void free0(long result);
}

package com.plaxen.zorv.validation;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** The validation rules of one field; Java adds none, and build turns it into a runner. */
public final class ZORVValidatorBuilder extends NativeObject {
  static {
    NativeLibrary.load();
  }

  public ZORVValidatorBuilder(String fieldName) {
    super(new0(fieldName), ZORVValidatorBuilder::free0);
  }

  /** Consumes this builder (it is closed afterwards) and returns its runner. */
  public ZORVValidationRunner build() {
    return new ZORVValidationRunner(build(giveUp()));
  }

  public static native long new0(String fieldName);

  public static native long build(long builder);

  /** Releases a builder, or a runner returned by build. */
  public static native void free0(long builder);
}

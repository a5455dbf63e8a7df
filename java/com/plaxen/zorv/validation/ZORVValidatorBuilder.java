package com.plaxen.zorv.validation;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** The validation rules of one field; Java adds none, and {@link #build()} turns it into a runner. */
public final class ZORVValidatorBuilder extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /**
   * A builder with no rules, neither optional nor nullable.
   *
   * @param fieldName the field the rules check
   * @throws NullPointerException when {@code fieldName} is null
   */
  public ZORVValidatorBuilder(String fieldName) {
    super(new0(fieldName), ZORVValidatorBuilder::free0);
  }

  /**
   * Turns the builder into a runner; this builder is used up.
   *
   * @return the runner; close it when done
   * @throws NullPointerException when this builder is closed
   */
  public ZORVValidationRunner build() {
    return new ZORVValidationRunner(build(giveUp()));
  }

  private static native long new0(String fieldName);

  private static native long build(long builder);

  // Releases a builder, or a runner made by build (ZORVValidationRunner's close).
  static native void free0(long builder);
}

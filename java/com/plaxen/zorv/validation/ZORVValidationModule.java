package com.plaxen.zorv.validation;

import com.plaxen.zorv.NativeLibrary;

/** The ready-made e-mail and user-name validations. */
public final class ZORVValidationModule {
  static {
    NativeLibrary.load();
  }

  private ZORVValidationModule() {}

  /** "email": a valid address of at most 255 characters. The caller closes the result. */
  public static ZORVValidationResult validateEmail(String value) {
    return new ZORVValidationResult(nativeValidateEmail(value));
  }

  /** "username": 3 to 32 ASCII letters and digits. The caller closes the result. */
  public static ZORVValidationResult validateUsername(String value) {
    return new ZORVValidationResult(nativeValidateUsername(value));
  }

  public static native long nativeValidateEmail(String value);

  public static native long nativeValidateUsername(String value);
}

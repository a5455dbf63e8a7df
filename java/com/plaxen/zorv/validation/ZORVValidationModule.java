package com.plaxen.zorv.validation;

import com.plaxen.zorv.NativeLibrary;

/** The ready-made e-mail and user-name validations. */
public final class ZORVValidationModule {
  static {
    NativeLibrary.load();
  }

  private ZORVValidationModule() {}

  /**
   * Validates an e-mail address (field "email"): a valid address of at most 255 characters.
   *
   * @param value the text to check
   * @return the outcome; close it when done
   * @throws NullPointerException when {@code value} is null
   */
  public static ZORVValidationResult validateEmail(String value) {
    return new ZORVValidationResult(nativeValidateEmail(value));
  }

  /**
   * Validates a user name (field "username"): 3 to 32 ASCII letters and digits.
   *
   * @param value the text to check
   * @return the outcome; close it when done
   * @throws NullPointerException when {@code value} is null
   */
  public static ZORVValidationResult validateUsername(String value) {
    return new ZORVValidationResult(nativeValidateUsername(value));
  }

  private static native long nativeValidateEmail(String value);

  private static native long nativeValidateUsername(String value);
}

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.validation.ZORVValidationModule;
import com.plaxen.zorv.validation.ZORVValidationResult;
import com.plaxen.zorv.validation.ZORVValidationRunner;
import com.plaxen.zorv.validation.ZORVValidatorBuilder;
import org.junit.Test;

/** The ready-made e-mail and user-name validations, results and the validator builder. */
public class ValidationNativesTest {
  private static String repeat(char c, int n) {
    return String.valueOf(c).repeat(n);
  }

  private static boolean email(String value) {
    try (ZORVValidationResult r = ZORVValidationModule.validateEmail(value)) {
      return r.isValid();
    }
  }

  private static boolean username(String value) {
    try (ZORVValidationResult r = ZORVValidationModule.validateUsername(value)) {
      return r.isValid();
    }
  }

  @Test
  public void emailValidation() {
    assertTrue(email("first.last+tag@example.com"));
    assertFalse(email(""));
    assertFalse(email("user@example.c"));
    String address = repeat('a', 244) + "@example.com";
    assertEquals(256, address.length());
    assertFalse("longer than 255 characters", email(address));
    assertTrue(email(address.substring(1)));
  }

  @Test
  public void usernameValidation() {
    assertFalse(username("ab"));
    assertTrue(username(repeat('a', 32)));
    assertFalse(username(repeat('a', 33)));
    assertFalse(username("user_name"));
    assertFalse(username(""));
    // Lengths count characters, not bytes: three accented letters are not alphanumeric but long enough.
    assertFalse(username("\u00e9\u00e9\u00e9"));
  }

  @Test
  public void textOutsideTheBasicPlaneReachesTheRules() {
    // A supplementary character arrives as one code point: "a😀b" is 3 characters.
    assertFalse(username("a\uD83D\uDE00b"));
    assertFalse(email("\uD83D\uDE00@example.com"));
  }

  @Test
  public void builderBuildsARunnerAndGivesItsHandleUp() {
    ZORVValidatorBuilder builder = new ZORVValidatorBuilder("email");
    assertNotEquals(0, builder.handle());
    try (ZORVValidationRunner runner = builder.build()) {
      assertTrue(builder.isClosed());
      assertNotEquals(0, runner.handle());
    }
    builder.close();  // nothing left to release
  }

  @Test
  public void zeroHandles() {
    NullPointerException b = assertThrows(NullPointerException.class, () -> ZORVValidatorBuilder.build(0));
    assertEquals("ZORVValidatorBuilder pointer is null", b.getMessage());
    NullPointerException r = assertThrows(NullPointerException.class, () -> ZORVValidationResult.isValid(0));
    assertEquals("ZORVValidationResult pointer is null", r.getMessage());
    ZORVValidationResult.free0(0);
    ZORVValidatorBuilder.free0(0);
  }

  @Test
  public void nullStringsRaiseNullPointer() {
    assertThrows(NullPointerException.class, () -> ZORVValidationModule.nativeValidateEmail(null));
    assertThrows(NullPointerException.class, () -> ZORVValidationModule.nativeValidateUsername(null));
    assertThrows(NullPointerException.class, () -> ZORVValidatorBuilder.new0(null));
  }
}

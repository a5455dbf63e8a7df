// Loads the one library into a JVM, which has no Python interpreter.
public final class LibraryLoadTest {
  public static void main(String[] args) {
    System.loadLibrary("zorv");
    System.out.println("java: library loaded");
  }
}

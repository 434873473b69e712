/** Java sample with a doc comment */
public class Demo {
	// tab-indented comment
    public static void main(String[] args) {
        int x = 42;
        System.out.println("x = " + x);
    }
}
